# Installation and the Debian package.
#
#   cmake --install build/release --prefix PREFIX
#   cd build/release && cpack -G DEB        # kurv-pack_<version>_<architecture>.deb
#
# pack, unpack and qlsreg2 go to bin/, their manual pages (docs/man) to share/man/man1, the
# bash completion of unpack (tools/completion) to share/bash-completion/completions and the
# README to share/doc/kurv-pack. Manual pages and the README are compressed with
# gzip -9n at build time, as Debian wants them (no name or time stamp inside, so the
# package is the same bytes on every build). Tests, benchmarks and fuzz targets are never
# installed. The manpages test runs groff over every page with all warnings on.

include(GNUInstallDirs)

set(KURV_PACKAGE_NAME kurv-pack)
set(KURV_PACKAGE_MAINTAINER "kurv-pack maintainers <maintainers@kurv-pack.invalid>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

set(kurv_programs)
foreach(program pack unpack qlsreg2)
  if(TARGET ${program})
    list(APPEND kurv_programs ${program})
  endif()
endforeach()
install(TARGETS ${kurv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET unpack)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/unpack.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME unpack)
endif()

find_program(KURV_GZIP gzip)
set(kurv_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(kurv_compressed)
# kurv_install_doc(SOURCE DESTINATION): installs SOURCE into DESTINATION, compressed when
# gzip is there.
function(kurv_install_doc source destination)
  get_filename_component(name ${source} NAME)
  if(NOT KURV_GZIP)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  set(copy ${kurv_doc_dir}/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kurv_doc_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${KURV_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set(kurv_compressed ${kurv_compressed} ${copy}.gz PARENT_SCOPE)
endfunction()

foreach(program ${kurv_programs})
  kurv_install_doc(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
kurv_install_doc(${PROJECT_SOURCE_DIR}/README.md
                 ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KURV_PACKAGE_NAME})
if(kurv_compressed)
  add_custom_target(kurv_docs ALL DEPENDS ${kurv_compressed})
endif()

if(KURV_BUILD_TESTS)
  add_test(NAME manpages
           COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-manpages.sh
                   ${PROJECT_SOURCE_DIR}/docs/man/pack.1 ${PROJECT_SOURCE_DIR}/docs/man/unpack.1
                   ${PROJECT_SOURCE_DIR}/docs/man/qlsreg2.1)
  set_tests_properties(manpages PROPERTIES LABELS manpages SKIP_RETURN_CODE 77)
endif()

# The Debian package: the installed files under /usr, dependencies from dpkg-shlibdeps
# (the C++ runtime and Qt 6 libraries the programs link), stripped programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KURV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenlo Suite")
set(CPACK_PACKAGE_CONTACT "${KURV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer, reader of packed files and setup wizard of Quenlo Suite")
# One line of the package's long description each; an empty entry separates paragraphs.
set(kurv_description
    "pack compresses files into packed files with its own compression format: a"
    "greedy string matcher over a 53212-byte history window primed with a fixed"
    "preset text, and a block coder with two context-selected prefix codes. It"
    "packs a file, a wildcard set, a folder or the files named in a list file,"
    "adds a member to a packed file or removes one, and takes its arguments with"
    "drive letters and backslashes, mapped to host folders."
    ""
    "unpack lists, tests and restores the members of packed files, never writing"
    "outside its target folder."
    ""
    "qlsreg2 is the setup wizard of Quenlo Suite (Qt 6): licence agreement, owner"
    "information and confirmation. Finishing stores the owner's name and company"
    "in the product profile.")
string(REPLACE ";" "\n" CPACK_PACKAGE_DESCRIPTION "${kurv_description}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KURV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The wizard draws its texts in DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")
include(CPack)
