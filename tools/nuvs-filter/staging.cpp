// SPDX-License-Identifier: BSD-3-Clause
#include "staging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"
#include "cleanup.h"

namespace nuvsfilter {

namespace {

// Keeps the trailing slash, so "out/a.wav" gives "out/" and a file name can be appended as it is.
// A bare name gives an empty string, which leaves the joined path relative to the current
// directory.
std::string DirOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// As many links as the kernel follows before it gives up with ELOOP.
const int kMaxLinks = 40;

}  // namespace

std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    // One byte more than the link's reported length: readlink neither terminates its result nor
    // reports truncation, so a completely filled buffer is taken to mean the target did not fit.
    // Links that report size 0 get room for 255.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return p;
    std::string to(buf.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's own directory, not the working directory: "out/a"
    // pointing to "b" becomes "out/b".
    p = to[0] == '/' ? to : DirOf(p) + to;
  }
  throw UsageError("cannot write '" + path + "': " + std::strerror(ELOOP));
}

StagedFile::StagedFile(const std::string& path) : path_(path), target_(FollowLinks(path)) {
  std::size_t slash = target_.find_last_of('/');
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Placed in the target's own directory because rename cannot cross filesystems.
  std::string templ = DirOf(target_) + "." + base + ".part-XXXXXX";
  if (templ.size() >= 4096) throw UsageError("output path too long: '" + path + "'");
  // The result keeps the mode of the file it replaces; a new file gets the
  // usual permissions (mkstemp makes it private).
  mode_t mode;
  struct stat st {};
  if (stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      throw UsageError("cannot write '" + path + "': not a regular file (- writes to standard output)");
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw UsageError("cannot create '" + path + "': " + std::strerror(errno));
  temp_ = name.data();
  RemoveOnSignal(temp_.c_str());
  if (fchmod(fd_, mode) != 0) {
    // Saved first, since close and unlink may overwrite errno. The cleanup is done by hand because
    // a constructor that throws never gets its destructor run.
    int err = errno;
    close(fd_);
    unlink(temp_.c_str());
    KeepOnSignal();
    throw UsageError("cannot create '" + path + "': " + std::strerror(err));
  }
}

StagedFile::~StagedFile() {
  if (committed_ || temp_.empty()) return;
  unlink(temp_.c_str());
  KeepOnSignal();
}

// Neither flushes nor closes fd_, so the caller has to finish writing first. When the rename
// fails, committed_ stays false and the destructor still removes the temporary file.
void StagedFile::Commit() {
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw UsageError("cannot rename the finished output to '" + path_ + "': " + std::strerror(errno));
  committed_ = true;
  KeepOnSignal();
}

}  // namespace nuvsfilter
