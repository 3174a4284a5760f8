# Turns binary files into a static library of byte arrays, so the launcher ships as one executable.
# Each file "assets/name.ext" becomes `zorbel::asset("name.ext")` (see src/core/base/assets.hpp).
function(zorbel_embed target files)
  set(out_dir ${CMAKE_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${out_dir})
  set(sources "")
  set(table "")
  set(decls "")
  set(i 0)
  foreach(f IN LISTS files)
    get_filename_component(name ${f} NAME)
    set(src ${out_dir}/asset_${i}.c)
    add_custom_command(OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DIN=${f} -DOUT=${src} -DSYM=zorbel_asset_${i} -P ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake
      DEPENDS ${f} ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake VERBATIM)
    list(APPEND sources ${src})
    string(APPEND decls "extern const unsigned char zorbel_asset_${i}[]; extern const unsigned long zorbel_asset_${i}_size;\n")
    string(APPEND table "  {\"${name}\", zorbel_asset_${i}, &zorbel_asset_${i}_size},\n")
    math(EXPR i "${i}+1")
  endforeach()
  file(WRITE ${out_dir}/asset_table.c.in
    "#include <stddef.h>\n${decls}struct zorbel_asset_row { const char* name; const unsigned char* data; const unsigned long* size; };\nconst struct zorbel_asset_row zorbel_asset_rows[] = {\n${table}  {0, 0, 0}\n};\n")
  configure_file(${out_dir}/asset_table.c.in ${out_dir}/asset_table.c COPYONLY)
  add_library(${target} STATIC ${sources} ${out_dir}/asset_table.c)
endfunction()
