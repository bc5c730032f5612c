# Debian packages of the kit, built by CPack from the install components:
#
#   component      package            what it holds
#   scancore       libscancore1       libscancore.so.1
#   scancore-dev   libscancore-dev    headers, libscancore.so, libscancore.pc, CMake package
#   zeb            libzeb1            libzeb.so.1
#   zeb-dev        libzeb-dev         headers, libzeb.so, libzeb.pc, CMake package
#   ocrtool        ocrtool            ocrtool with the kit's OCR engine on Tesseract
#   scansim        scansim            the virtual scanner
#   examples       scankit-examples   scan-demo and scan-to-text
#   sane           sane-scancore      the SANE backend and its udev rule (with sane/)
#   station        scanstation        the scan station (with station/)
#
# Every package gets /usr/share/doc/<package>/copyright (from LICENSE) and
# changelog.gz (from CHANGELOG.md), and the manual pages of its programs.
#
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DKIT_BUILD_TESTS=OFF \
#         -DKIT_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)

set(KIT_PACKAGE_MAINTAINER "Document Camera Kit Developers <kit-developers@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(KIT_COPYRIGHT "2026 The Document Camera Kit Developers"
    CACHE STRING "Copyright line of the Debian packages' copyright files")
set(KIT_HOMEPAGE "https://example.org/document-camera-kit"
    CACHE STRING "Homepage field of the Debian packages")

set(kit_components scancore scancore-dev zeb zeb-dev ocrtool scansim examples)
if(EXISTS ${PROJECT_SOURCE_DIR}/sane/CMakeLists.txt)
  list(APPEND kit_components sane)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/station/CMakeLists.txt)
  list(APPEND kit_components station)
endif()
set(kit_package_scancore libscancore1)
set(kit_package_scancore-dev libscancore-dev)
set(kit_package_zeb libzeb1)
set(kit_package_zeb-dev libzeb-dev)
set(kit_package_ocrtool ocrtool)
set(kit_package_scansim scansim)
set(kit_package_examples scankit-examples)
set(kit_package_sane sane-scancore)
set(kit_package_station scanstation)

set(doc_build ${PROJECT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${doc_build})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# gzip -9n: the packages' documentation is compressed, without a time stamp.
function(kit_gzip in out)
  execute_process(COMMAND gzip -9nc ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed")
  endif()
endfunction()

# The copyright file in Debian's machine-readable form, naming the licence of
# LICENSE; the licence text itself is in /usr/share/common-licenses.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "Apache License[ \n]+Version 2.0")
  message(FATAL_ERROR "LICENSE is not the Apache License 2.0; update the copyright files")
endif()
file(WRITE ${doc_build}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${KIT_COPYRIGHT}
License: Apache-2.0

License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the \"License\");
 you may not use this file except in compliance with the License.
 You may obtain a copy of the License at
 .
 http://www.apache.org/licenses/LICENSE-2.0
 .
 Unless required by applicable law or agreed to in writing, software
 distributed under the License is distributed on an \"AS IS\" BASIS,
 WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.
 See the License for the specific language governing permissions and
 limitations under the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0
 can be found in \"/usr/share/common-licenses/Apache-2.0\".
")

# The Debian changelog: one entry per "## VERSION (YYYY-MM-DD)" section of
# CHANGELOG.md, one item per "- " paragraph (continuation lines indented),
# wrapped to 78 columns.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(deb_changelog "")
set(entry_version "")
set(item "")
function(kit_close_item)
  if(NOT item)
    return()
  endif()
  string(REPLACE ";" "%SEMICOLON%" words "${item}")
  string(REPLACE " " ";" words "${words}")
  set(out "")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 78 AND NOT line MATCHES "^ *\\*?$")
      string(APPEND out "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(REPLACE "%SEMICOLON%" ";" out "${out}${line}\n")
  set(deb_changelog "${deb_changelog}${out}" PARENT_SCOPE)
  set(item "" PARENT_SCOPE)
endfunction()
function(kit_close_entry)
  kit_close_item()
  if(entry_version)
    execute_process(COMMAND date -R -u -d "${entry_date} 12:00:00 UTC"
                    OUTPUT_VARIABLE rfc_date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: bad date '${entry_date}'")
    endif()
    set(deb_changelog "${deb_changelog}\n -- ${KIT_PACKAGE_MAINTAINER}  ${rfc_date}\n" PARENT_SCOPE)
  endif()
endfunction()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+)\\)")
    kit_close_entry()
    if(NOT newest_date)
      set(newest_date ${CMAKE_MATCH_2})
    endif()
    if(deb_changelog)
      string(APPEND deb_changelog "\n")
    endif()
    set(entry_version ${CMAKE_MATCH_1})
    set(entry_date ${CMAKE_MATCH_2})
    string(APPEND deb_changelog "${PROJECT_NAME} (${entry_version}) unstable; urgency=medium\n\n")
  elseif(entry_version AND line MATCHES "^- (.*)")
    kit_close_item()
    set(item "${CMAKE_MATCH_1}")
  elseif(item AND line MATCHES "^  +(.*)")
    string(APPEND item " ${CMAKE_MATCH_1}")
  endif()
endforeach()
kit_close_entry()
file(WRITE ${doc_build}/changelog "${deb_changelog}")
# The packages' file times when SOURCE_DATE_EPOCH is not set: the newest
# changelog entry, at the time its Debian entry gives.
execute_process(COMMAND date -u -d "${newest_date} 12:00:00 UTC" +%s
                OUTPUT_VARIABLE kit_changelog_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md: no release entry to date the packages by")
endif()
kit_gzip(${doc_build}/changelog ${doc_build}/changelog.gz)

foreach(comp IN LISTS kit_components)
  install(FILES ${doc_build}/copyright ${doc_build}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${kit_package_${comp}} COMPONENT ${comp})
endforeach()

# Manual pages, written in roff, installed compressed with their programs.
set(man_pages ocrtool.1:ocrtool scansim.1:scansim scan-to-text.1:examples scan-demo.1:examples)
if(sane IN_LIST kit_components)
  list(APPEND man_pages sane-scancore.5:sane)
endif()
if(station IN_LIST kit_components)
  list(APPEND man_pages scanstation.1:station)
endif()
foreach(entry IN LISTS man_pages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 page)
  list(GET entry 1 comp)
  string(REGEX REPLACE ".*\\." "" section ${page})
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  kit_gzip(${src} ${doc_build}/${page}.gz)
  install(FILES ${doc_build}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${comp})
endforeach()

# The SANE backend's AppStream record: the USB devices its udev rules give
# users access to, so that software centres offer the package for them.
if(sane IN_LIST kit_components)
  file(GLOB sane_rules ${PROJECT_SOURCE_DIR}/sane/*.rules)
  set(modaliases "")
  foreach(rules IN LISTS sane_rules)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rules})
    file(STRINGS ${rules} rule_lines REGEX "idVendor.*idProduct")
    foreach(rule IN LISTS rule_lines)
      if(rule MATCHES "idVendor}==\"([0-9a-fA-F]+)\".*idProduct}==\"([0-9a-fA-F]+)\"")
        string(TOUPPER ${CMAKE_MATCH_1} vendor)
        string(TOUPPER ${CMAKE_MATCH_2} product)
        string(APPEND modaliases "    <modalias>usb:v${vendor}p${product}d*</modalias>\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${doc_build}/org.scankit.sane_scancore.metainfo.xml
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<component type=\"driver\">
  <id>org.scankit.sane_scancore</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>Apache-2.0</project_license>
  <name>SANE backend for the document camera</name>
  <summary>Makes the USB document camera a scanner of every SANE frontend</summary>
  <provides>
${modaliases}  </provides>
</component>
")
  install(FILES ${doc_build}/org.scankit.sane_scancore.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT sane)
endif()

# --- CPack -----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KIT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${kit_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KIT_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds the kit's own libraries in the build tree; the
# dependencies on their packages come from the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/scancore ${PROJECT_BINARY_DIR}/LibZEB ${PROJECT_BINARY_DIR}/frengine)
# CPack calls ldconfig from maintainer scripts; Debian packages use the
# ldconfig trigger instead, so the packages are finished afterwards.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KitDebianTriggers.cmake)
# What that script adds: "Multi-Arch: same" on the run-time libraries, their
# symbols files (made from the templates beside the libraries), no shlibs
# file for the SANE backend (SANE's dll backend dlopens it; nothing links
# it), and the file times of reproducible packages.
set(CPACK_KIT_MULTIARCH_SAME libscancore1 libzeb1)
set(CPACK_KIT_SYMBOLS_libscancore1 ${PROJECT_SOURCE_DIR}/scancore/libscancore1.symbols)
set(CPACK_KIT_SYMBOLS_libzeb1 ${PROJECT_SOURCE_DIR}/LibZEB/libzeb1.symbols)
set(CPACK_KIT_NO_SHLIBS sane-scancore)
set(CPACK_KIT_SOURCE_DATE_EPOCH ${kit_changelog_epoch})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

foreach(comp IN LISTS kit_components)
  string(TOUPPER ${comp} COMP)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_NAME ${kit_package_${comp}})
endforeach()

set(CPACK_DEBIAN_SCANCORE_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_SCANCORE_DESCRIPTION
"document camera library
libscancore drives a USB document camera: it finds the camera on the USB bus
with libusb, opens it with libuvc, speaks its vendor commands, runs the MJPEG
preview stream, pairs and queues captured still images and downloads the
camera's laser file.
.
This package contains the shared library.")

set(CPACK_DEBIAN_SCANCORE-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_SCANCORE-DEV_DEPENDS scancore)
set(CPACK_COMPONENT_SCANCORE-DEV_DESCRIPTION
"document camera library - development files
libscancore drives a USB document camera: preview frames, captured image
pairs and the camera's laser file, through seven entry points and an
equivalent exported class.
.
This package contains the headers, the pkg-config file libscancore.pc and the
CMake package scancore.")

set(CPACK_DEBIAN_ZEB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_ZEB_DESCRIPTION
"utility library of the document camera kit
libzeb offers plain C functions for Base64, RSA with PEM keys, AES-256-CBC,
MD5, bounded string copies, UTF-8 and wide-text conversion, timestamped log
files and a background HTTP upload of one file.
.
This package contains the shared library.")

set(CPACK_DEBIAN_ZEB-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_ZEB-DEV_DEPENDS zeb)
set(CPACK_COMPONENT_ZEB-DEV_DESCRIPTION
"utility library of the document camera kit - development files
libzeb offers encodings, ciphers, strings, text conversion, log files and a
background HTTP upload behind plain C functions.
.
This package contains the header, the pkg-config file libzeb.pc and the CMake
package zeb.")

set(CPACK_DEBIAN_OCRTOOL_PACKAGE_SECTION graphics)
# The XPS and PDF exports embed DejaVu Sans; PDF/A's output intent is the
# sRGB profile of icc-profiles-free.
set(CPACK_DEBIAN_OCRTOOL_PACKAGE_DEPENDS
    "tesseract-ocr-eng, tesseract-ocr-deu, tesseract-ocr-fra, tesseract-ocr-rus, tesseract-ocr-chi-sim, fonts-dejavu-core, icc-profiles-free")
set(CPACK_COMPONENT_OCRTOOL_DESCRIPTION
"recognise the text of one image and export it
ocrtool recognises the text of an image file in the languages given and
writes it as plain text, HTML, a searchable PDF, ALTO, RTF, DOCX, ODT, XLS,
XLSX, PPTX, EPUB, FictionBook, XPS or the engine's own layout XML.
.
This package contains the program and the kit's OCR engine library, built on
Tesseract, in a private folder (the commercial engine can take its place),
and the schema of the engine's layout XML.")

set(CPACK_DEBIAN_SCANSIM_PACKAGE_SECTION devel)
# umockdev holds the preload library (libumockdev-preload.so.0) that scansim
# runs itself and its command under; nothing links it, so dpkg-shlibdeps
# does not find it.
set(CPACK_DEBIAN_SCANSIM_PACKAGE_DEPENDS "fonts-dejavu-core, umockdev")
set(CPACK_COMPONENT_SCANSIM_DESCRIPTION
"virtual document camera for development without hardware
scansim emulates the document camera at the USB level with umockdev, so that
the real libusb and libuvc of any program it runs see the camera: preview
stream, photos, vendor commands, unplug and replug.")

set(CPACK_DEBIAN_EXAMPLES_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_EXAMPLES_DEPENDS scancore zeb ocrtool)
set(CPACK_DEBIAN_EXAMPLES_PACKAGE_SUGGESTS "scansim")
set(CPACK_COMPONENT_EXAMPLES_DESCRIPTION
"example host programs of the document camera kit
scan-demo opens the camera, saves a preview frame and takes a photo;
scan-to-text scans a page, recognises it with ocrtool, writes plain text and
a searchable PDF and can upload the PDF. Both run against a real camera or
under scansim.")

if(station IN_LIST kit_components)
  set(CPACK_DEBIAN_STATION_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_STATION_DEPENDS scancore zeb ocrtool)
  set(CPACK_DEBIAN_STATION_PACKAGE_SUGGESTS "scansim, chromium | firefox-esr")
  set(CPACK_COMPONENT_STATION_DESCRIPTION
"scan station: a stack of pages to one searchable PDF, in the browser
scanstation serves a page on 127.0.0.1 that shows the document camera's live
picture, takes a photo per page (a button, the space key, the camera's own
button or by itself when a new page lies still), recognises each page with
ocrtool in the background and gives the document as one searchable PDF, a
text file or a ZIP of any export format, or uploads it.")
endif()

if(sane IN_LIST kit_components)
  set(CPACK_DEBIAN_SANE_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_SANE_DEPENDS scancore)
  set(CPACK_DEBIAN_SANE_PACKAGE_ENHANCES "libsane1")
  # SANE's dll backend (libsane1) loads the backend; its frontends come with it.
  set(CPACK_DEBIAN_SANE_PACKAGE_RECOMMENDS "libsane1")
  set(CPACK_COMPONENT_SANE_DESCRIPTION
"SANE backend for the document camera
The scancore backend makes the USB document camera a device of every SANE
frontend (scanimage, Document Scanner, XSane, gscan2pdf and others). A udev
rule gives the logged-in user access to the camera.")
endif()

include(CPack)
