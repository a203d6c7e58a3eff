// Replays saved inputs through one fuzz target without libFuzzer, so the seed corpora and the
// inputs of fixed crashes run as ordinary tests in every build. Arguments: files or folders (every
// regular file inside, in name order); a folder that does not exist is skipped. Exits non-zero when
// nothing was replayed; a broken property aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    const fs::path Path(argv[I]);
    std::error_code Error;
    if (fs::is_directory(Path, Error)) {
      for (const auto& Entry : fs::directory_iterator(Path))
        if (Entry.is_regular_file()) Inputs.push_back(Entry.path());
    } else if (fs::is_regular_file(Path, Error)) {
      Inputs.push_back(Path);
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  for (const fs::path& Path : Inputs) {
    std::ifstream File(Path, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(File)),
                            std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", Path.c_str(), Bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::printf("replayed %zu inputs\n", Inputs.size());
  return Inputs.empty() ? 1 : 0;
}
