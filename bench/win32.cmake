# SPDX-License-Identifier: Apache-2.0
# The Windows build has no benchmarks of its own: the simulated head, the
# network lines and the server are measured on Linux.
