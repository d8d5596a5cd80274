import { callBackend } from './backend'
import type { PendingFollow } from './dashboard'
import type { Result } from './types'

// One account's choices for its reminders of due follow-ups.
export interface ReminderSettings {
  notify: boolean
  morningOn: boolean
  // HH:MM
  morningAt: string
}

// One check: the menu badge's count always; a reminder when one is due now.
export interface DueReminder {
  count: number
  remind: boolean
  title: string
  remindCount: number
  list: PendingFollow[]
  // 'shown' | 'failed' | 'off' | 'none', empty without a reminder
  desktop: string
  desktopError: string
  recheckSeconds: number
}

// afterOwnChange: the check follows a change of this user's own, which reminds of nobody.
export const dueReminder = (afterOwnChange = false): Promise<DueReminder> => callBackend('DueReminder', afterOwnChange)
export const snoozeReminder = (): Promise<Result> => callBackend('SnoozeReminder')
export const reminderSettings = (): Promise<ReminderSettings> => callBackend('GetReminderSettings')
export const saveReminderSettings = (s: ReminderSettings): Promise<Result> => callBackend('SaveReminderSettings', s)
