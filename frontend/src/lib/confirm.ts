import { reactive } from 'vue'

export interface ConfirmOptions {
  title?: string
  message?: string
  okText?: string
  cancelText?: string
  danger?: boolean
}

interface ConfirmState extends Required<ConfirmOptions> {
  open: boolean
  resolve: ((answer: boolean) => void) | null
}

export const confirmState = reactive<ConfirmState>({
  open: false,
  title: '请确认',
  message: '',
  okText: '确定',
  cancelText: '取消',
  danger: false,
  resolve: null,
})

export function confirmDialog(options: ConfirmOptions = {}): Promise<boolean> {
  // One at a time: a caller still waiting on an earlier question gets "no" rather than never.
  answerConfirm(false)
  return new Promise<boolean>((resolve) => {
    Object.assign(confirmState, {
      title: options.title ?? '请确认',
      message: options.message ?? '',
      okText: options.okText ?? '确定',
      cancelText: options.cancelText ?? '取消',
      danger: options.danger ?? false,
      open: true,
      resolve,
    })
  })
}

export function answerConfirm(answer: boolean): void {
  const resolve = confirmState.resolve
  confirmState.open = false
  confirmState.resolve = null
  resolve?.(answer)
}
