#pragma once
// Root opens any file whatever its mode, so a chmod 000 means nothing to a test run as root. While one
// of these lives, the calling thread (capabilities are per thread) gives up the two capabilities that
// pass over file permissions and gets them back when it ends. For any other user it changes nothing.
namespace talv::test {

class FilePermissionsEnforced {
 public:
  FilePermissionsEnforced();
  ~FilePermissionsEnforced();
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

 private:
  bool dropped_ = false;
  unsigned effective_[2] = {0, 0};
};

}  // namespace talv::test
