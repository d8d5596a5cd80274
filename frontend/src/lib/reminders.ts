import { api } from '../api'
import { reactive } from 'vue'
import { onAnswered } from '../api/backend'
import type { DueReminder } from '../api/reminders'
import type { PendingFollow } from '../api/dashboard'

// The reminder of due follow-ups in the frame: the menu badge's count and the reminder shown.
export const reminderState = reactive({
  count: 0,
  reminder: null as DueReminder | null,
})

// Calls after which other customers may be due (or no longer due): the badge checks at once.
export const DUE_MOVERS = new Set([
  'AddFollow', 'SaveCustomer', 'DeleteCustomer', 'SaveOrder', 'VoidOrder', 'AddLoss', 'RestoreLoss',
  'RestoreBackup', 'RestoreFromFile', 'SaveReminderSettings',
])
// The page's event the shell sends when the user clicks the desktop notification.
export const OPEN_DUE_EVENT = 'kestrova:open-due'
const FALLBACK_SECONDS = 30

let active = false
let running = false
let again: boolean | null = null  // a check asked for while one ran: whether after an own change
let timer: ReturnType<typeof setTimeout> | undefined
let unwatch: (() => void) | undefined

export const reminderTitle = (n: number) => `今日待回访 ${n} 位客户`

// A second reminder while the first is still shown joins it: its customers are new ones.
function merge(shown: DueReminder | null, next: DueReminder): DueReminder {
  if (!shown) return next
  const seen = new Set(shown.list.map((p) => p.customerId))
  const list = [...shown.list, ...next.list.filter((p) => !seen.has(p.customerId))]
  const remindCount = shown.remindCount + next.remindCount
  return { ...next, list, remindCount, title: reminderTitle(remindCount) }
}

// One check; the next follows when the service says it is worth it. Overlapping asks collapse
// into one more check after the running one.
export async function checkReminders(afterOwnChange = false): Promise<void> {
  if (running) {
    again = (again ?? false) || afterOwnChange
    return
  }
  running = true
  clearTimeout(timer)
  let seconds = FALLBACK_SECONDS
  try {
    const r = await api.dueReminder(afterOwnChange)
    if (active) {
      reminderState.count = r.count
      if (r.remind) reminderState.reminder = merge(reminderState.reminder, r)
    }
    seconds = r.recheckSeconds > 0 ? r.recheckSeconds : FALLBACK_SECONDS
  } catch {
    // Signed out meanwhile or the service is gone: the next check tries again.
  } finally {
    running = false
  }
  if (!active) return
  if (again !== null) {
    const own = again
    again = null
    void checkReminders(own)
    return
  }
  timer = setTimeout(() => void checkReminders(), seconds * 1000)
}

export function startReminders(): void {
  if (active) return
  active = true
  unwatch = onAnswered((method) => {
    if (DUE_MOVERS.has(method)) void checkReminders(true)
  })
  void checkReminders()
}

export function stopReminders(): void {
  active = false
  again = null
  clearTimeout(timer)
  unwatch?.()
  unwatch = undefined
  reminderState.count = 0
  reminderState.reminder = null
}

export function dismissReminder(): void {
  reminderState.reminder = null
}

// A customer followed up from the reminder leaves it; the last one closes it.
export function reminderHandled(customerId: number): void {
  const r = reminderState.reminder
  if (!r) return
  const list: PendingFollow[] = r.list.filter((p) => p.customerId !== customerId)
  if (list.length === r.list.length) return
  const remindCount = Math.max(r.remindCount - 1, list.length)
  reminderState.reminder = list.length ? { ...r, list, remindCount, title: reminderTitle(remindCount) } : null
}

export async function snoozeReminders(): Promise<string> {
  const res = await api.snoozeReminder()
  if (res.ok) reminderState.reminder = null
  return res.ok ? '' : res.message
}
