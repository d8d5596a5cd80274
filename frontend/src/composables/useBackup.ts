import { ref, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import { api } from '../api'
import { errorText } from '../api/backend'
import type { WorkProgress } from '../api/backup'
import type { Result } from '../api/types'
import { restoreConfirmMessage } from '../lib/backup'
import { confirmDialog } from '../lib/confirm'
import { clearUser } from '../lib/state'
import { toast } from '../lib/toast'

const PROGRESS_EVERY_MS = 300

export type BackupJob = '' | 'now' | 'to' | 'restore'

export interface BackupActions {
  // The job running; every button waits while one runs.
  running: Ref<BackupJob>
  // Its step and how far it is, as last asked (null before the first answer).
  progress: Ref<WorkProgress | null>
  backupNow(): Promise<void>
  backupTo(): Promise<void>
  restoreFile(): Promise<void>
  restoreNamed(name: string, createdAt: string): Promise<void>
}

// The answers of the backup methods: the message of a success, a refusal's message unless the
// user closed the dialog, a rejection's text. A restore signs the user out, so it ends on the
// login page. `changed` runs after a new backup was written.
export function useBackup(changed: () => void | Promise<void> = () => {}): BackupActions {
  const router = useRouter()
  const running = ref<BackupJob>('')
  const progress = ref<WorkProgress | null>(null)

  // Asked a few times a second while the job runs; a failed ask only leaves the last answer.
  async function follow(done: () => boolean): Promise<void> {
    while (!done()) {
      try {
        const now = await api.backupProgress()
        if (!done()) progress.value = now
      } catch {
        // the job's own answer tells how it ended
      }
      await new Promise((r) => setTimeout(r, PROGRESS_EVERY_MS))
    }
  }

  async function act(job: BackupJob, call: () => Promise<Result>, done: (r: Result) => Promise<void>) {
    if (running.value) return
    running.value = job
    progress.value = null
    let ended = false
    void follow(() => ended)
    try {
      const r = await call()
      if (r.ok) await done(r)
      else if (r.kind !== 'cancelled') toast.err(r.message)
    } catch (e) {
      toast.err(errorText(e))
    } finally {
      ended = true
      running.value = ''
      progress.value = null
    }
  }
  const written = async (r: Result) => {
    toast.ok(r.message)
    await changed()
  }
  const restored = async (r: Result) => {
    toast.ok(r.message)
    clearUser()
    await router.push('/login')
  }
  const confirmRestore = (message: string, okText: string) =>
    confirmDialog({ title: '从备份恢复', message, okText, danger: true })

  return {
    running,
    progress,
    backupNow: () => act('now', api.backupNow, written),
    backupTo: () => act('to', api.backupTo, written),
    async restoreFile() {
      if (running.value || !(await confirmRestore(restoreConfirmMessage(), '选择备份文件'))) return
      await act('restore', api.restoreFromFile, restored)
    },
    async restoreNamed(name: string, createdAt: string) {
      if (running.value || !(await confirmRestore(restoreConfirmMessage(createdAt), '恢复'))) return
      await act('restore', () => api.restoreBackup(name), restored)
    },
  }
}
