// SPDX-License-Identifier: BSD-3-Clause
// The message table of the status family, for the lookup and its tests.
#ifndef NUV_API_STATUS_TABLE_H
#define NUV_API_STATUS_TABLE_H

#include <cstddef>

#include "nuvs.h"

namespace nuv {

struct StatusRow {
  NuvStatus code;
  const char* text;
};

// All rows, in ascending order of code; every code occurs once.
struct StatusTableView {
  const StatusRow* rows;
  std::size_t size;
};
StatusTableView StatusTable();

}  // namespace nuv

#endif
