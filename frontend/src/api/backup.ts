import { callBackend } from './backend'
import type { Result } from './types'

// One backup in the automatic backups folder (mirrors model/backup.h).
export interface BackupFile {
  name: string
  size: number
  createdAt: string
}

// What the check of the database file after start-up found.
export interface BackupHealth {
  state: 'checking' | 'ok' | 'damaged' | 'unchecked'
  message: string
  suggested: string
  suggestedAt: string
}

export interface BackupOverview {
  dir: string
  list: BackupFile[]
  health: BackupHealth
}


// What a running backup or restore is doing: the step as shown and how far it is, 0 to 100, or -1
// when the step has no measure; an empty step when nothing runs (mirrors model/progress.h).
export interface WorkProgress {
  step: string
  percent: number
}

export const listBackups = (): Promise<BackupOverview> => callBackend('ListBackups')
// Into the automatic backups folder; the answer's path is the new file.
export const backupNow = (): Promise<Result> => callBackend('BackupNow')
// Through the save dialog.
export const backupTo = (): Promise<Result> => callBackend('BackupTo')
// Through the open dialog; on success the user is signed out.
export const restoreFromFile = (): Promise<Result> => callBackend('RestoreFromFile')
// One of the automatic backups, by its name.
export const restoreBackup = (name: string): Promise<Result> => callBackend('RestoreBackup', name)
// Asked while one of the calls above runs.
export const backupProgress = (): Promise<WorkProgress> => callBackend('BackupProgress')
