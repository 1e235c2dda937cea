/* SPDX-License-Identifier: Apache-2.0 */
/* A small program on Debian's libonvif, for the tests: logs in to the ONVIF
 * device at URL and carries out one step, printing what the library got.
 * Usage: libonvif_client URL USER PASSWORD STEP [ARG]
 *   STEP: profile | move X Y | stop | set N | goto N
 * (the library has no call for the home position)
 * Exits 0 when the library reports success, 1 with its error otherwise. */
#include <onvif.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The sanitizer builds build this program with them too; what leaks here is
 * the library's own (its XML parser's), not the server's under test. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }

static int Fail(const char* what, const struct OnvifData* data) {
  fprintf(stderr, "%s failed: %s\n", what, data->last_error);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s URL USER PASSWORD STEP [ARG...]\n", argv[0]);
    return 2;
  }
  static struct OnvifData data; /* large: not on the stack */
  memset(&data, 0, sizeof data);
  snprintf(data.xaddrs, sizeof data.xaddrs, "%s", argv[1]);
  snprintf(data.device_service, sizeof data.device_service,
           "POST /onvif/device_service HTTP/1.1\r\n");
  snprintf(data.username, sizeof data.username, "%s", argv[2]);
  snprintf(data.password, sizeof data.password, "%s", argv[3]);
  const char* step = argv[4];
  if (getTimeOffset(&data) != 0) return Fail("GetSystemDateAndTime", &data);
  if (getCapabilities(&data) != 0) return Fail("GetCapabilities", &data);
  if (getProfileToken(&data, 0) != 0) return Fail("GetProfiles", &data);
  if (strcmp(step, "profile") == 0) {
    printf("profile %s\nptz %s\n", data.profileToken, data.ptz_service);
    return 0;
  }
  if (strcmp(step, "move") == 0 && argc == 7) {
    return continuousMove((float)atof(argv[5]), (float)atof(argv[6]), 0.0f, &data) == 0
               ? 0
               : Fail("ContinuousMove", &data);
  }
  if (strcmp(step, "stop") == 0) {
    return moveStop(PAN_TILT_STOP, &data) == 0 ? 0 : Fail("Stop", &data);
  }
  if (strcmp(step, "set") == 0 && argc == 6) {
    return setPreset(argv[5], &data) == 0 ? 0 : Fail("SetPreset", &data);
  }
  if (strcmp(step, "goto") == 0 && argc == 6) {
    return gotoPreset(argv[5], &data) == 0 ? 0 : Fail("GotoPreset", &data);
  }
  fprintf(stderr, "unknown step %s\n", step);
  return 2;
}
