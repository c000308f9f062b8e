// A small image with debug information for the source-line lookup: a
// function the compiler keeps whole, one it inlines into it, and the lines
// of their bodies marked. Not run: only read.
extern "C" {

volatile int sink;

__attribute__((always_inline)) static inline void scaled(int v) {
  sink = v * 3;  // line: scaled
}

__attribute__((noinline)) void store_twice(int v) {
  sink = v;  // line: store_twice
  scaled(v);
}

__attribute__((noreturn)) void entry() {
  store_twice(1);
  for (;;) {}
}

}  // extern "C"
