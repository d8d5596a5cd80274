import { nextTick, ref, type Ref } from 'vue'
import { errorText } from '../api/backend'
import { failingRule, type Rule } from '../lib/checks'
import { toast } from '../lib/toast'

// An answer that refuses: a Result (or LoginResult) with ok false. A value answer never is.
function refusal(answer: unknown): string | null {
  if (typeof answer === 'object' && answer !== null && (answer as { ok?: unknown }).ok === false) {
    const message = (answer as { message?: unknown }).message
    return typeof message === 'string' && message !== '' ? message : '操作失败'
  }
  return null
}

export interface RunOptions<T> {
  // Checked in order before the call; the first failing one is shown and nothing is called.
  rules?: readonly Rule[]
  // Runs after an accepted answer, while the saving flag is still set.
  done?: (answer: T) => void | Promise<void>
  // Shows an accepted Result's message as a success toast before done.
  okToast?: boolean
}

export interface Action {
  // The error line of a form; stays "" in toast mode.
  error: Ref<string>
  saving: Ref<boolean>
  // Answers the accepted answer, or undefined when a check, a refusal or a rejection stopped it
  // (or when a call is already running).
  run<T>(call: () => Promise<T>, options?: RunOptions<T>): Promise<T | undefined>
  // Shows a message the way this action shows its failures.
  fail(message: string, field?: string): void
}

const FIELDS = 'input:not([type=hidden]):not([type=file]):not(:disabled), select:not(:disabled), textarea:not(:disabled)'

// The error line just shown comes into view (in a scrolled dialog too), and the field at fault,
// when the failing check names one, takes the keyboard.
async function reveal(field?: string): Promise<void> {
  await nextTick()
  const lines = document.querySelectorAll<HTMLElement>('.form-error')
  const line = lines[lines.length - 1]
  if (!line) return
  const form = line.closest<HTMLElement>('.modal') ?? document.body
  if (field) form.querySelector(`[data-field="${field}"]`)?.querySelector<HTMLElement>(FIELDS)?.focus({ preventScroll: true })
  line.scrollIntoView?.({ block: 'nearest' })
}

// A refusal (ok false) and a rejection end alike: shown in the error line, or as an error toast
// when mode is "toast". The saving flag is cleared in every case.
export function useAction(mode: 'line' | 'toast' = 'line'): Action {
  const error = ref('')
  const saving = ref(false)

  function fail(message: string, field?: string): void {
    if (mode === 'toast') {
      toast.err(message)
      return
    }
    error.value = message
    void reveal(field)
  }

  async function run<T>(call: () => Promise<T>, options: RunOptions<T> = {}): Promise<T | undefined> {
    if (saving.value) return undefined
    error.value = ''
    const stop = options.rules ? failingRule(options.rules) : null
    if (stop) {
      fail(stop[1], stop[2])
      return undefined
    }
    saving.value = true
    try {
      const answer = await call()
      const refused = refusal(answer)
      if (refused !== null) {
        fail(refused)
        return undefined
      }
      if (options.okToast) {
        const message = (answer as { message?: unknown }).message
        if (typeof message === 'string' && message) toast.ok(message)
      }
      await options.done?.(answer)
      return answer
    } catch (e) {
      fail(errorText(e))
      return undefined
    } finally {
      saving.value = false
    }
  }

  return { error, saving, run, fail }
}

// Enter in a one-line field submits, as in a native form: a text area keeps its new line, and
// the Enter that confirms an input method's composition only confirms it.
export function enterSubmits(submit: () => unknown): (e: KeyboardEvent) => void {
  return (e) => {
    const t = e.target
    if (e.isComposing || e.keyCode === 229) return
    if (!(t instanceof HTMLInputElement) || t.type === 'file' || t.type === 'button') return
    e.preventDefault()
    void submit()
  }
}
