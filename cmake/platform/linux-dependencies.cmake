# SPDX-License-Identifier: Apache-2.0
# The XML parser (pugixml), for the parts that read XML.
find_package(pugixml CONFIG REQUIRED)
set(TARVEX_HAVE_XML ON)
