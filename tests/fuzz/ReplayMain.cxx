// Runs a fuzz target over the files of its corpus folders without libFuzzer,
// so that every build (and the sanitizer build) replays what the fuzzers
// found: each input must come back from the target (a crash or a sanitizer
// report ends the process and fails the test).
//   fuzz_replay_<target> FOLDER...
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
  int inputs = 0;
  for (int i = 1; i < argc; ++i)
  {
    DIR* dir = ::opendir(argv[i]);
    if (!dir)
    {
      std::cerr << "no corpus folder " << argv[i] << std::endl;
      return 1;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
    {
      if (entry->d_name[0] != '.')
      {
        names.push_back(entry->d_name);
      }
    }
    ::closedir(dir);
    for (const std::string& name : names)
    {
      const std::string path = std::string(argv[i]) + "/" + name;
      std::ifstream in(path, std::ios::binary);
      const std::string bytes(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::cout << path << std::endl;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  std::cout << inputs << " inputs replayed" << std::endl;
  return inputs > 0 ? 0 : 1;
}
