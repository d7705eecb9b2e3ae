// SPDX-License-Identifier: BSD-3-Clause
// Where an output is written before it is complete: a temporary file beside
// the file that OUTPUT names (the target of a symbolic link, so that the
// link stays a link), with the mode of the file it replaces, removed when
// the run fails or a signal ends it, and renamed over the target at the end.
#ifndef NUVS_FILTER_STAGING_H
#define NUVS_FILTER_STAGING_H

#include <string>

namespace nuvsfilter {

class StagedFile {
 public:
  // Creates the temporary file; throws UsageError when it cannot.
  explicit StagedFile(const std::string& path);
  // Removes the temporary file unless Commit() succeeded.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The temporary file's descriptor, opened for writing; the caller closes it.
  int Fd() const { return fd_; }
  // Renames the temporary file over the target.
  void Commit();

 private:
  std::string path_, target_, temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// The file a path finally names, following symbolic links; the path itself
// when it names nothing yet.
std::string FollowLinks(const std::string& path);

}  // namespace nuvsfilter

#endif
