// The one way out of the page: every service call goes through callBackend.

export const NOT_READY = '应用服务未就绪，请重新启动软件'

type Bound = (...args: unknown[]) => Promise<unknown>

declare global {
  interface Window {
    App?: Record<string, Bound>
  }
}

// Listeners of answered calls by method name: what a page shows beside the page itself (the
// menu badge) follows the changes every page makes without each page knowing of it.
type Answered = (method: string) => void
const answeredListeners = new Set<Answered>()
export function onAnswered(listener: Answered): () => void {
  answeredListeners.add(listener)
  return () => answeredListeners.delete(listener)
}

// The shell injects window.App with one function per bound method; nothing else is trusted
// (an inherited property such as "toString" is not a service method).
export function callBackend<T>(name: string, ...args: unknown[]): Promise<T> {
  const app = typeof window === 'undefined' ? undefined : window.App
  const fn = app && Object.prototype.hasOwnProperty.call(app, name) ? app[name] : undefined
  if (typeof fn !== 'function') return Promise.reject(new Error(NOT_READY))
  try {
    const answer = fn.apply(app, args) as Promise<T>
    if (answeredListeners.size === 0) return answer
    return Promise.resolve(answer).then((value) => {
      for (const listener of answeredListeners) listener(name)
      return value
    })
  } catch (e) {
    return Promise.reject(e)
  }
}

export function errorText(e: unknown): string {
  if (e === undefined || e === null) return '操作失败'
  let text: string
  if (typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    text = (e as { message: string }).message
  } else {
    text = String(e)
  }
  text = text.replace(/^Error:\s*/, '')
  return text || '操作失败'
}
