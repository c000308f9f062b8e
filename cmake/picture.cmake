# The picture the demo shows: the committed src/assets/breakingbad.cpp, or,
# with -DZR_PICTURE=/path/to/picture.png, that PNG converted by png2rgb565
# into the build tree and linked under the same name, at its own size.
# Sets ZR_PICTURE_SOURCE (the module to compile) and ZR_PICTURE_PNG (the PNG
# the linked table comes from, for the tests).
set(ZR_PICTURE "" CACHE FILEPATH "A PNG of up to 480 x 272 that the demo shows instead of the built-in picture")

if(NOT ZR_PICTURE)
  set(ZR_PICTURE_SOURCE ${PROJECT_SOURCE_DIR}/src/assets/breakingbad.cpp)
  set(ZR_PICTURE_PNG ${PROJECT_SOURCE_DIR}/src/assets/breakingbad.png CACHE INTERNAL "")
  return()
endif()

get_filename_component(picture_png ${ZR_PICTURE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
if(NOT EXISTS ${picture_png})
  message(FATAL_ERROR "ZR_PICTURE: no such file: ${picture_png}")
endif()
set(ZR_PICTURE_PNG ${picture_png} CACHE INTERNAL "")
# In a folder named assets, as the built-in one: the linker script places the
# constants of every object under assets/ among the tables.
set(ZR_PICTURE_SOURCE ${CMAKE_BINARY_DIR}/picture/assets/breakingbad.cpp)

if(ZR_ARM)
  # The converter runs on the build machine: a host build of its own.
  include(ExternalProject)
  set(converter_dir ${CMAKE_BINARY_DIR}/png2rgb565-host)
  ExternalProject_Add(png2rgb565_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/png2rgb565
    BINARY_DIR ${converter_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${converter_dir}/png2rgb565)
  set(converter ${converter_dir}/png2rgb565)
  set(converter_target png2rgb565_host)
else()
  set(converter png2rgb565)
  set(converter_target png2rgb565)
endif()

add_custom_command(OUTPUT ${ZR_PICTURE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/picture/assets
  COMMAND ${converter} ${picture_png} --name breakingbad --include src/assets/breakingbad.hpp -o ${ZR_PICTURE_SOURCE}
  DEPENDS ${picture_png} ${converter_target}
  COMMENT "Converting ${picture_png} into the demo's picture"
  VERBATIM)
