// A program that does nothing, built as pipetap is: what pipetap imports
// beyond it is what pipetap itself calls (CI's import check).
int main()
{
    return 0;
}
