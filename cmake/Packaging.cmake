# The Debian package of the programs, made with CPack from the install rules:
#   cmake --build build && (cd build && cpack)
# gives build/dccstation_<version>_<arch>.deb holding bin/dccstation, bin/dccline and
# bin/dccthrottle under /usr. Its dependencies (the Qt 6 runtime libraries, the C++
# runtime) come from dpkg-shlibdeps, which reads the programs' shared libraries
# (Debian package dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dccstation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port DCC command station for model railways")
# Debian wants the long description in lines shorter than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dccstation turns a PC's serial port into an NMRA DCC command station: it\n"
  "reads locomotive commands from text files in its working directory and sends\n"
  "the track signal on the port's transmit line at 19200 baud 8N1, for a booster\n"
  "to amplify. dccline encodes DCC messages into line bytes, decodes line bytes\n"
  "back into packets and checks the encoder. dccthrottle drives a locomotive\n"
  "or stops the signal through the command files.")
set(CPACK_PACKAGE_CONTACT "dccstation maintainers <maintainers@dccstation.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
