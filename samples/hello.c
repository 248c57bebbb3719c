/* A small program for the sample data: prints a greeting and its arguments. */
#include <stdio.h>

int main(int argc, char **argv) {
  printf("Hello from the sample data.\n");
  for (int i = 1; i < argc; ++i) printf("argument %d: %s\n", i, argv[i]);
  return 0;
}
