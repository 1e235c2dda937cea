// SPDX-License-Identifier: Apache-2.0
// A gamepad for the panel's tests: this machine has no input devices, so
// the page's navigator.getGamepads is replaced before its scripts run by
// one that returns a pad in the standard mapping, whose sticks and buttons
// the test sets through window.testPad. Give installPad to
// PanelSite.open({beforeLoad}).
'use strict';

// Runs in the page before its own scripts.
function installPad() {
  const pad = {
    id: 'test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: 0, axes: [0, 0, 0, 0],
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    vibrationActuator: null,
  };
  Object.defineProperty(navigator, 'getGamepads', {
    configurable: true, value: () => [pad.connected ? pad : null, null, null, null] });
  const announce = (type) => {
    const e = new Event(type);
    Object.defineProperty(e, 'gamepad', { value: pad });
    window.dispatchEvent(e);
  };
  window.testPad = {
    connect() { pad.connected = true; announce('gamepadconnected'); },
    disconnect() { pad.connected = false; announce('gamepaddisconnected'); },
    axes(values) { pad.axes = values; pad.timestamp = performance.now(); },
    reset() {
      this.axes([0, 0, 0, 0]);
      for (let n = 0; n < pad.buttons.length; ++n) this.button(n, 0);
      if (!pad.connected) this.connect();
    },
    button(n, value) {
      pad.buttons[n] = { pressed: value > 0.5, touched: value > 0, value };
      pad.timestamp = performance.now();
    },
  };
  window.addEventListener('load', () => window.testPad.connect());
}

module.exports = { installPad };
