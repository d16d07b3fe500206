/*
 * Passes the program's arguments to quedra::runQuedra() and returns its result.
 */
#include "QuedraMain.h"

int main(int argc, char *argv[])
{
    return quedra::runQuedra(argc, argv);
}
