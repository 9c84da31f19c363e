# velmora_ovpn: the configuration normaliser and the checks around it (OpenVPN's line syntax,
# the directive tables, root-only paths, the system CA store, version lines), built once and
# linked by libappcore, by the root-side helper and by the text tests.  The sources live in
# appcore/util/ where the app's code includes them; they need GLib and nothing else, so the
# helper that runs as root links no GTK, no libsoup and not the application library.
set(VELMORA_OVPN_SOURCES
  ${PROJECT_SOURCE_DIR}/appcore/util/string_utils.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/open_vpn_version.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/ovpn_line_parser.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/ovpn_directives.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/root_only_path.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/system_ca_path.cc
  ${PROJECT_SOURCE_DIR}/appcore/util/vpn/vpn_utils.cc)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(velmora_ovpn STATIC ${VELMORA_OVPN_SOURCES})
# Linked into the shared application library as well as into programs.
set_target_properties(velmora_ovpn PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(velmora_ovpn PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velmora_ovpn PUBLIC PkgConfig::GLIB)
