# Codec fuzz targets: the expander on any bytes, and round trips, each against
# the step-by-step oracle of the testing library.
foreach(target lzss_expand lzss_roundtrip)
  kolva_add_fuzz(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzz.cpp kolva_codec kolva_testing)
endforeach()
