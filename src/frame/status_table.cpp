// The message table of the status family and its lookup.
#include "frame/export.h"
#include "nuvs.h"

namespace nuv {
namespace {

struct StatusRow {
  int code;
  const char* text;
};

// Ascending order of code. (Being completed: only the rows the library returns so far.)
const StatusRow kStatusTable[] = {
    {-216, "nuvStsUnknownStatusCodeErr: Unknown status code."},
    {-25, "nuvStsIIROrderErr: Order of an IIR filter is not valid."},
    {-13, "nuvStsContextMatchErr: Context parameter does not match the operation."},
    {-10, "nuvStsDivByZeroErr: An attempt to divide by zero."},
    {-8, "nuvStsNullPtrErr: Null pointer error."},
    {-6, "nuvStsSizeErr: Incorrect value for data size."},
    {0, "nuvStsNoErr: No errors."},
};

}  // namespace
}  // namespace nuv

NUVS_ENTRY const char* nuvGetStatusString(NuvStatus status) {
  for (const auto& row : nuv::kStatusTable)
    if (row.code == status) return row.text;
  return nuv::kStatusTable[0].text;
}
