// tavo: one-dimensional solute transport with mobile/immobile water and rate-limited sorption.
#include <cstdio>

#include "run/run_driver.h"

int main() { return tavo::run_dialogue(stdin, stdout); }
