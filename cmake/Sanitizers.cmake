if(TARNWELL_SANITIZE)
  # -O1 as the sanitizers advise, and line tables only: reports keep their file and line, and the
  # build takes about half the time of -O2 with full debug information.
  add_compile_options(-O1 -g1)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
