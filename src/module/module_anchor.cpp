// The module's own translation unit; its code lives in the core library,
// linked in whole.
