#include "app/run.h"

int main(int argc, char** argv) { tamsolix::app::run(argc, argv); }
