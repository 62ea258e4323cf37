// A program that does nothing; its link stamps it with a package-metadata note.
int main() { return 0; }
