# Builds the ARM image twice, with and without debug information, and checks
# that the debug information changes nothing the chip gets: the .bin, the
# .hex and the size report are the same, and only the first image has DWARF.
#   cmake -DSOURCE=<tree> -DWORK=<folder> -DGENERATOR=<generator> -P debug_info_check.cmake
foreach(variant ON OFF)
  set(dir ${WORK}/debug_info_${variant})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DZR_DEBUG_INFO=${variant}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel 4 OUTPUT_VARIABLE log ERROR_VARIABLE log
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "the ARM image with ZR_DEBUG_INFO=${variant} did not build:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DZR_SIZE=arm-none-eabi-size -DZR_ELF=${dir}/demo_firmware.elf
                          -P ${SOURCE}/cmake/size_report.cmake ERROR_VARIABLE size_${variant})
  file(STRINGS ${dir}/demo_firmware.elf sections_${variant} REGEX "^\\.debug_(info|line)$")
endforeach()

foreach(file demo_firmware.bin demo_firmware.hex)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/debug_info_ON/${file} ${WORK}/debug_info_OFF/${file}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${file} differs with debug information")
  endif()
endforeach()
if(NOT size_ON STREQUAL size_OFF)
  message(FATAL_ERROR "the size report differs with debug information:\n${size_ON}without:\n${size_OFF}")
endif()
list(LENGTH sections_ON with)
list(LENGTH sections_OFF without)
if(NOT with EQUAL 2 OR NOT without EQUAL 0)
  message(FATAL_ERROR "expected .debug_info and .debug_line only with debug information: with ${sections_ON}, without ${sections_OFF}")
endif()
message("same .bin, .hex and size report with and without debug information: ${size_ON}")
