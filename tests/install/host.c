/* A host written in plain C, through the library's C interface only. */
#include <tarvolin/tarvolin.h>

#include <stdio.h>

int main(void) {
  printf("C host\n");
  return 0;
}
