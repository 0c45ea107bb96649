/*
 * Starts the command line with crash reporting turned on.
 */
#include "app/CommandLine.h"

int main(int argc, char** argv) {
    return prisel::runCommandLine(argc, argv, prisel::CrashReporting::on);
}
