// SPDX-License-Identifier: Apache-2.0
'use strict';
document.getElementById('connection').textContent = 'Not connected';
