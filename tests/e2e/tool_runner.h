// Running the real executables from tests: a fresh temporary directory, the tool started
// there with its standard output captured, and its exit status.
#pragma once
#include <string>
#include <vector>

namespace qsh::e2e {

std::string ToolPath(const std::string& name);  // in the build directory

struct Result {
  int exit_code = -1;  // -1 when the process died by a signal
  std::string out;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs tool with args in directory cwd; stdout goes to a pipe unless stdout_file is given.
Result Exec(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& stdout_file = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
std::string RandomBytes(std::size_t n, unsigned seed);

}  // namespace qsh::e2e
