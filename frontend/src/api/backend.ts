// The one way out of the page: every service call goes through callBackend.

export const NOT_READY = '应用服务未就绪，请重新启动软件'

type Bound = (...args: unknown[]) => Promise<unknown>

declare global {
  interface Window {
    App?: Record<string, Bound>
  }
}

// The shell injects window.App with one function per bound method; nothing else is trusted
// (an inherited property such as "toString" is not a service method).
export function callBackend<T>(name: string, ...args: unknown[]): Promise<T> {
  const app = typeof window === 'undefined' ? undefined : window.App
  const fn = app && Object.prototype.hasOwnProperty.call(app, name) ? app[name] : undefined
  if (typeof fn !== 'function') return Promise.reject(new Error(NOT_READY))
  try {
    return fn.apply(app, args) as Promise<T>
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
