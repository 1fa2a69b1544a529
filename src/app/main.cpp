#include "app/startup.h"

int main() { tv::app::Run(); }
