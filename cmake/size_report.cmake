# The image's size without the built-in tables: run as
#   cmake -DZR_SIZE=<size tool> -DZR_ELF=<image> -P size_report.cmake
# Flash holds the code, the other constants and the initial values of .data;
# RAM holds .data and .bss. The tables (.tables) are counted apart.
execute_process(COMMAND ${ZR_SIZE} -A ${ZR_ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${ZR_SIZE} -A ${ZR_ELF} failed")
endif()

set(code 0)
set(tables 0)
set(data 0)
set(bss 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(\\.[A-Za-z_.]+)[ \t]+([0-9]+)[ \t]+[0-9]+")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(bytes ${CMAKE_MATCH_2})
  if(name STREQUAL ".tables")
    math(EXPR tables "${tables} + ${bytes}")
  elseif(name STREQUAL ".data")
    math(EXPR data "${data} + ${bytes}")
  elseif(name STREQUAL ".bss")
    math(EXPR bss "${bss} + ${bytes}")
  elseif(name MATCHES "^\\.(isr_vector|text|rodata|ARM\\.extab|ARM\\.exidx|preinit_array|init_array|fini_array)$")
    math(EXPR code "${code} + ${bytes}")
  endif()
endforeach()
math(EXPR flash "${code} + ${data}")
math(EXPR ram "${data} + ${bss}")
message("flash without tables ${flash} B (code and constants ${code} B, .data image ${data} B); "
        "tables ${tables} B; RAM ${ram} B (.data ${data} B, .bss ${bss} B)")
