/* The public headers compile as strict C, for hosts written in C. */
#include "prnif/prnif.h"
#include "prnif/prnif_messages.h"

int PrnifHeaderCompilesInC(void);
int PrnifHeaderCompilesInC(void) {
    CommunicationIFSettings settings;
    BluetoothSecuritySettings security;
    PrnifHandle handle = 0;
    settings.selectMask = PRNIF_SEL_ALL;
    security.btItemR = 0;
    (void)handle;
    return (int)(settings.selectMask != 0 && security.btItemR == 0 && PRNIF_TS_MORE_DATA > PRNIF_TS_OK &&
                 PRNIF_ERR_UNKNOWN < PRNIF_OK && PrnifResultMessage(PRNIF_OK)[0] != '\0' && PrnifResultName(0) == NULL);
}
