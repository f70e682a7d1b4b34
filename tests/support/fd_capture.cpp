/*
 * Points a descriptor at a fresh mkstemp file while the object lives; Finish puts the saved
 * descriptor back, reads the file whole and deletes it.
 */
#include "fd_capture.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvik_test {

FdCapture::FdCapture(int fd) : fd_(fd) {
  // Flushing first keeps stdio output buffered before the capture out of the file.
  fflush(stdout);
  fflush(stderr);
  path_ = (std::filesystem::temp_directory_path() / "orvik_capture_XXXXXX")
              .string();
  int tmp = mkstemp(path_.data());
  if (tmp < 0) {
    ADD_FAILURE() << "mkstemp failed";
    path_.clear();
    return;
  }
  saved_ = dup(fd_);
  dup2(tmp, fd_);
  close(tmp);
}

FdCapture::~FdCapture() { Finish(); }

std::string FdCapture::Finish() {
  // saved_ stays -1 when mkstemp failed and is reset after the first call, so later calls and the
  // destructor return an empty string.
  if (saved_ < 0) return std::string();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  return text.str();
}

}  // namespace orvik_test
