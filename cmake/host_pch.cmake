# Precompiled standard headers for the host's own code: the board model, the
# tools and the benchmarks parse <string>, <vector>, <functional>, ... once
# instead of in each file (tests/ has a header of its own, with GoogleTest).
# Position-independent targets (boardsim's loadable parts and what they take)
# would need a header of their own and compile without; the firmware's
# freestanding modules are left as they are.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zr_std_pch.cpp CONTENT "")
add_library(zr_std_pch OBJECT ${CMAKE_BINARY_DIR}/zr_std_pch.cpp)
target_precompile_headers(zr_std_pch PRIVATE
  <algorithm> <cstdio> <cstring> <filesystem> <functional> <memory> <optional> <string> <string_view> <vector>)

# Every library and program under `dir`, its subfolders included.
function(zr_use_std_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" AND NOT pic)
      target_precompile_headers(${target} REUSE_FROM zr_std_pch)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${folders})
    zr_use_std_pch(${folder})
  endforeach()
endfunction()
