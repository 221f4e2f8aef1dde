// The agent's exports: the SNMP extension entry points that a service host
// calls, with C linkage and undecorated names. A host finds them with
// dlsym; the types below are those the host casts the symbols to.
#pragma once

#include "platform/snmp.h"
#include "platform/win_types.h"

// The agent is built with hidden visibility; only these are shown.
#define KAV_AGENT_EXPORT __attribute__((visibility("default")))

KAV_BEGIN_C

// Discovers the controllers and starts the event thread. FALSE when no
// controller answers or the agent cannot start; the trap event and the view
// are written only on TRUE.
KAV_AGENT_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                        AsnObjectIdentifier* supported_view);

// Answers each binding from the controller its name addresses. GET for
// SNMP_PDU_GET, GETNEXT for every other request type. Always TRUE.
KAV_AGENT_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, RFC1157VarBindList* bindings,
                                         AsnInteger32* error_status, AsnInteger32* error_index);

// For a host that runs each controller's queries on a thread of its own:
// SnmpExtensionQuery for the bindings of controller `controller` (1 to 4)
// alone, so that no exchange with another controller happens on the caller's
// thread. A GETNEXT binding whose name lies before that controller's objects
// is answered with its first object; one past its last object, or addressing
// another controller, is left as it came, and the host goes on with the next
// controller itself. *exchange_failed (when not NULL) becomes TRUE when an
// exchange with the controller failed (no reply, a broken reply, a status
// letter, an answer the agent cannot read), as opposed to the controller's
// engine having no such object: the bindings are left as they came either
// way, so the host can tell a controller that fails from one without objects.
// After a failed exchange the bindings that follow are not asked for.
KAV_AGENT_EXPORT BOOL KavSnmpExtensionQueryController(BYTE request_type, UINT controller,
                                                      RFC1157VarBindList* bindings,
                                                      AsnInteger32* error_status,
                                                      AsnInteger32* error_index,
                                                      BOOL* exchange_failed);

// For a host that shows the controllers' state: TRUE when `controller` (1 to
// 4) is a controller the agent attached in SnmpExtensionInit, FALSE for a
// number without one (no port answered for it, or its controller did not
// attach). A host calls it after SnmpExtensionInit returned TRUE; the answer
// does not change while the agent is loaded.
KAV_AGENT_EXPORT BOOL KavSnmpExtensionControllerAttached(UINT controller);

// Where a host that keeps its own record of the traps sent takes up a
// controller's event log: the event pointer up to which the agent has handed
// out its events as traps (or judged them below the notification level), the
// newest record handed out then, and what identifies the controller.
typedef struct KavEventMark {
  DWORD port;             // the SCSI port the controller answers on
  DWORD event_slots;      // records in its event ring
  DWORD event_pointer;    // the event pointer up to which events were handed out
  BYTE serial[16];        // its serial number, NUL-filled (system information bytes 16 to 31)
  BYTE newest_event[32];  // the newest record handed out; all 0 when none was
} KavEventMark;

// The mark of controller `controller` (1 to 4): with `now` FALSE as
// SnmpExtensionInit left it (everything logged before the agent started
// counts as handed out), with `now` TRUE as the agent's polls have moved it
// since. FALSE for a number without an attached controller, and, with `now`
// TRUE, while the controller is busy in an exchange (ask again later: the
// call never waits for a controller).
KAV_AGENT_EXPORT BOOL KavSnmpExtensionEventMark(UINT controller, BOOL now, KavEventMark* mark);

// Hands over the oldest pending trap: TRUE while one is queued, then FALSE.
// The binding list and its name and value belong to the caller afterwards
// (free it with SnmpUtilVarBindListFree); the enterprise OID points at the
// agent's constant and must not be freed.
KAV_AGENT_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                        AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                        RFC1157VarBindList* bindings);

typedef BOOL (*PFNSNMPEXTENSIONINIT)(DWORD, HANDLE*, AsnObjectIdentifier*);
typedef BOOL (*PFNSNMPEXTENSIONQUERY)(BYTE, RFC1157VarBindList*, AsnInteger32*, AsnInteger32*);
typedef BOOL (*PFNKAVSNMPEXTENSIONQUERYCONTROLLER)(BYTE, UINT, RFC1157VarBindList*, AsnInteger32*,
                                                   AsnInteger32*, BOOL*);
typedef BOOL (*PFNKAVSNMPEXTENSIONCONTROLLERATTACHED)(UINT);
typedef BOOL (*PFNKAVSNMPEXTENSIONEVENTMARK)(UINT, BOOL, KavEventMark*);
typedef BOOL (*PFNSNMPEXTENSIONTRAP)(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*,
                                     AsnTimeticks*, RFC1157VarBindList*);

KAV_END_C
