/*
 * Runs the app in an inner scope, so it is destroyed before the return statement.
 */
#include "app/app.h"

int main(int argc, char** argv) {
    int result = 0;
    {
        korvane::App app;
        result = app.run(argc, argv);
    }
    return result;
}
