#include "MossGridApp.h"

int main(int argc, char** argv) {
    // The application object lives for the whole process.
    mossgrid::MossGridApp application;
    return application.run(argc, argv);
}
