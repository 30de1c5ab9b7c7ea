// A file the formatter would change: the format check must name it.
int crowded(int a,int b){return a+b;}
