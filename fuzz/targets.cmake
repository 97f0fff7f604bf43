# The fuzz targets, one source each (fuzz/<name>.cpp, entry point
# LLVMFuzzerTestOneInput), with a committed seed corpus in corpus/<name>/.
# fuzz/CMakeLists.txt builds them with libFuzzer (clang); tests/hostile
# builds them with the normal compiler as corpus replays.
set(MIROL_FUZZ_TARGETS fuzz_namelist fuzz_padding fuzz_sm2codec fuzz_natives)
