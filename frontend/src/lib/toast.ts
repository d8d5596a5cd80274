import { reactive } from 'vue'

export type ToastType = 'success' | 'error' | 'info'

export interface ToastEntry {
  id: number
  type: ToastType
  message: string
}

export const toasts = reactive<ToastEntry[]>([])
let nextId = 1

function push(type: ToastType, message: string, ms: number): number {
  const id = nextId++
  toasts.push({ id, type, message })
  setTimeout(() => {
    const i = toasts.findIndex((t) => t.id === id)
    if (i >= 0) toasts.splice(i, 1)
  }, ms)
  return id
}

export const toast = {
  ok: (text: string) => push('success', text, 2600),
  err: (text: string) => push('error', text, 3600),
  info: (text: string) => push('info', text, 2600),
}
