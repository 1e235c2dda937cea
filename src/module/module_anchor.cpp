// SPDX-License-Identifier: Apache-2.0
// The module's own translation unit; its code lives in the core library,
// linked in whole.
