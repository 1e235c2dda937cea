// SPDX-License-Identifier: Apache-2.0
// What the ONVIF service's SOAP reader costs on an Envelope an
// unauthenticated sender can make expensive: N namespace declarations and
// N header blocks whose mustUnderstand has an undeclared prefix. Linear in
// N is the aim: 20k costs about 4x 5k (a lookup per name that scans the
// declarations made it 12x and more).
#include <benchmark/benchmark.h>

#include <string>

#include "namespace_flood.h"
#include "onvif/soap.h"

namespace {

void BM_NamespaceFlood(benchmark::State& state) {
  const std::string text = tarvex::onvif::NamespaceFlood(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tarvex::onvif::SoapRequest request;
    tarvex::onvif::Fault fault;
    benchmark::DoNotOptimize(tarvex::onvif::ParseSoapRequest(text, &request, &fault));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NamespaceFlood)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
