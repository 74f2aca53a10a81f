// A phone library with the eleven calls' status call and none of our additions.
extern "C" __attribute__((visibility("default"))) int P2K_GetStatus(void)
{
    return 0;
}
