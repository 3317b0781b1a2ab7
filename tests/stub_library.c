/* An empty shared library: the whole-program tests put it in place of a
   library that the program loads on first use, under that library's name. */
int blockfit_stub_library;
