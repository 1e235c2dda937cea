// SPDX-License-Identifier: Apache-2.0
#include "wire/decode_output.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "wire/errors.h"

namespace tarvex::cli {

namespace {

constexpr size_t kFlushAt = 64 * 1024;

// The proleptic Gregorian date of a day count from 1970-01-01, by eras of
// 400 years, so that no platform's time functions are needed.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;  // March is 0
  *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  *month = shifted < 10 ? shifted + 3 : shifted - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

const char* StrayLabel(DecodeEvent::Kind kind) {
  return kind == DecodeEvent::Kind::kCutOff ? "[cut-off frame]" : "[stray bytes]";
}

}  // namespace

std::string IsoUtcMillis(double secondsSince1970) {
  const auto millis = static_cast<int64_t>(std::floor(secondsSince1970 * 1000 + 0.5));
  const int64_t msPerDay = 86400000;
  int64_t days = millis / msPerDay;
  int64_t inDay = millis % msPerDay;
  if (inDay < 0) {
    inDay += msPerDay;
    --days;
  }
  int64_t year;
  unsigned month;
  unsigned day;
  CivilFromDays(days, &year, &month, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                static_cast<long long>(year), month, day, static_cast<unsigned>(inDay / 3600000),
                static_cast<unsigned>(inDay / 60000 % 60), static_cast<unsigned>(inDay / 1000 % 60),
                static_cast<unsigned>(inDay % 1000));
  return text;
}

DecodePrinter::DecodePrinter(std::FILE* out, bool json, TimeColumn time, double wallAtStart)
    : out_(out), json_(json), time_(time), wallAtStart_(wallAtStart) {
  buffer_.reserve(kFlushAt + 1024);
}

void DecodePrinter::AppendTime(double seconds) {
  char text[48];
  switch (time_) {
    case TimeColumn::kNone:
      return;
    case TimeColumn::kSinceStart:
      std::snprintf(text, sizeof text, "%8.3f  ", seconds);
      buffer_ += text;
      return;
    case TimeColumn::kWall:
      buffer_ += IsoUtcMillis(wallAtStart_ + seconds) + "  ";
      return;
  }
}

void DecodePrinter::AddTimeJson(double seconds, Json* record) const {
  if (time_ == TimeColumn::kNone) return;
  (*record)["time"] = JsonSeconds(seconds);
  if (time_ == TimeColumn::kWall) (*record)["wall_time"] = IsoUtcMillis(wallAtStart_ + seconds);
}

void DecodePrinter::Print(const DecodeEvent& event) {
  const bool frame = event.kind == DecodeEvent::Kind::kFrame;
  if (json_) {
    Json& record = record_;
    record.clear();
    record["type"] = frame ? "frame" : "stray";
    AddTimeJson(event.firstSeconds, &record);
    if (frame) {
      AddFrameJson(*event.frame, &record);
    } else {
      record["bytes"] = HexBytes(event.bytes, event.size);
      record["truncated"] = event.kind == DecodeEvent::Kind::kCutOff;
    }
    writer_.Write(record);
    buffer_ += '\n';
  } else {
    AppendTime(event.firstSeconds);
    if (frame) {
      buffer_ += DescribeFrame(*event.frame);
    } else {
      AppendHexBytes(buffer_, event.bytes, event.size);
      buffer_ += "  ";
      buffer_ += StrayLabel(event.kind);
    }
    buffer_ += '\n';
  }
}

void DecodePrinter::PrintSummary(const DecodeSummary& summary) {
  if (json_) {
    Json record = Json::object();
    record["type"] = "summary";
    AddSummaryJson(summary, &record);
    buffer_ += JsonText(record) + "\n";
  } else {
    buffer_ += "summary: " + DescribeSummary(summary) + "\n";
  }
}

void DecodePrinter::FlushIfFull() {
  if (buffer_.size() >= kFlushAt) Flush();
}

void DecodePrinter::Flush() {
  if (buffer_.empty()) return;
  const size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  const bool ok = written == buffer_.size() && std::fflush(out_) == 0;
  buffer_.clear();
  if (!ok && errno == EPIPE) throw OutputClosedError();
  if (!ok) throw RunError(std::string("cannot write standard output: ") + std::strerror(errno));
}

}  // namespace tarvex::cli
