// std::source_location for clang 14 on libstdc++ 12, whose <source_location> is empty without the
// compiler builtin clang gained later. Forced into every unit of the fuzz build (-include); it does
// nothing where the standard header provides the type.
#pragma once

#include <source_location>

#if !defined(__cpp_lib_source_location) && defined(__clang__)
namespace std {
struct source_location {
  static constexpr source_location current(const char* File = __builtin_FILE(),
                                           const char* Function = __builtin_FUNCTION(),
                                           unsigned Line = __builtin_LINE(),
                                           unsigned Column = __builtin_COLUMN()) noexcept {
    source_location Where;
    Where.FileName = File;
    Where.FunctionName = Function;
    Where.LineNumber = Line;
    Where.ColumnNumber = Column;
    return Where;
  }
  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return FileName; }
  constexpr const char* function_name() const noexcept { return FunctionName; }
  constexpr unsigned line() const noexcept { return LineNumber; }
  constexpr unsigned column() const noexcept { return ColumnNumber; }

 private:
  const char* FileName = "";
  const char* FunctionName = "";
  unsigned LineNumber = 0;
  unsigned ColumnNumber = 0;
};
}  // namespace std
#endif
