#!/usr/bin/python3
"""The notification service a scenario controls: python3-dbusmock's notification_daemon
template on the scenario's private session bus (DBUS_SESSION_BUS_ADDRESS).

  notifications.py calls        the Notify calls so far, as JSON
  notifications.py click ID     the user clicks notification ID (ActionInvoked "default")
"""
import json
import sys

import dbus

bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                      'org.freedesktop.DBus.Mock')
if sys.argv[1] == 'calls':
    calls = []
    for _, args in mock.GetMethodCalls('Notify'):
        calls.append({'app': str(args[0]), 'summary': str(args[3]), 'body': str(args[4]),
                      'actions': [str(a) for a in args[5]], 'hints': sorted(str(k) for k in args[6].keys())})
    print(json.dumps(calls, ensure_ascii=False))
elif sys.argv[1] == 'click':
    mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                    [dbus.UInt32(int(sys.argv[2])), 'default'])
else:
    sys.exit('unknown command ' + sys.argv[1])
