// The name generator for parameterised tests over records with a `name`: the
// name with every character but letters and digits made '_', so CTest lists
// "Suite/Test/dead_crystal". (Each record type also gets a PrintTo that prints
// its name, so that no listing shows the record's raw bytes.)
#pragma once

#include <cctype>
#include <string>

namespace zr_test {

struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

}  // namespace zr_test
