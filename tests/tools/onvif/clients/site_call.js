// SPDX-License-Identifier: Apache-2.0
// One call of the npm "onvif" client, for a test written in another
// language: node site_call.js PORT USER PASSWORD METHOD PROFILE [X Y [TIMEOUT_MS]].
// Prints the client's answer as JSON; exit 1 with the error on standard
// error when the call fails.
'use strict';
const { Cam } = require('onvif');

const [port, username, password, method, profileToken, x, y, timeout] = process.argv.slice(2);
const fail = (error) => {
  console.error(String(error));
  process.exit(1);
};
const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password,
                      timeout: 5000, autoconnect: false });
cam.connect((error) => {
  if (error) return fail(error);
  const options = { profileToken };
  if (x !== undefined) Object.assign(options, { x: Number(x), y: Number(y) });
  if (timeout !== undefined) options.timeout = Number(timeout);
  cam[method](options, (callError, answer) => {
    if (callError) return fail(callError);
    console.log(JSON.stringify(answer === undefined ? null : answer));
    process.exit(0);
  });
});
