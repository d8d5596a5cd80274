import { onBeforeUnmount, ref, watch, type Ref } from 'vue'

export interface TypedSearch<T> {
  // The service's search for a trimmed, non-empty text.
  search: (kw: string) => Promise<T>
  // The answer for the text still typed; an earlier text's answer never arrives here.
  answer: (value: T, kw: string) => void
  // Its failure, under the same rule; omitted: the failure is ignored.
  failure?: (e: unknown) => void
  // The text was cleared.
  cleared?: () => void
  // How long typing must pause before the service is asked, ms.
  delay: number
}

// Asks the service for what is typed into `keyword` once typing pauses; only the latest text's
// answer counts, and `asking` is true from the first key until that answer has come.
export function useTypedSearch<T>(keyword: Ref<string>, opts: TypedSearch<T>) {
  const asking = ref(false)
  let latest = 0
  let timer: ReturnType<typeof setTimeout> | undefined

  async function ask(kw: string): Promise<void> {
    const mine = ++latest
    asking.value = true
    try {
      const value = await opts.search(kw)
      if (mine === latest) opts.answer(value, kw)
    } catch (e) {
      if (mine === latest) opts.failure?.(e)
    } finally {
      if (mine === latest) asking.value = false
    }
  }

  watch(keyword, (text) => {
    clearTimeout(timer)
    const kw = text.trim()
    if (!kw) {
      ++latest
      asking.value = false
      opts.cleared?.()
      return
    }
    asking.value = true
    timer = setTimeout(() => void ask(kw), opts.delay)
  })
  const stop = () => clearTimeout(timer)
  onBeforeUnmount(stop)
  return { asking, stop }
}
