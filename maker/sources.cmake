# The maker library's sources that both targets compile, by name (maker/NAME.cpp): the
# Linux library (maker/CMakeLists.txt) adds wav, the DOS build (platform/dos) wav_none.
set(MAKER_SOURCES band command_line dmath formula make points problem)
